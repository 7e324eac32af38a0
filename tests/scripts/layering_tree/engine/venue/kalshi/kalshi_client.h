// A particular venue's client (a stand-in).
#pragma once
