// quorvane-engine: the headless trading engine.
#include "engine/log.h"

int main(int argc, char** argv) {
  quorvane::init_logging();
  return 0;
}
