// The venue contract (a stand-in).
#pragma once
