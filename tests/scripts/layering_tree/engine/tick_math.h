// The loop's own rules (a stand-in).
#pragma once
