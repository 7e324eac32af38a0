// An OS helper (a stand-in).
#pragma once
