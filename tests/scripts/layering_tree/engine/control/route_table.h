// The control interface (a stand-in).
#pragma once
