// A helper with no trading knowledge (a stand-in).
#pragma once
