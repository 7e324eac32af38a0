// The desktop's log (a stand-in).
#pragma once
