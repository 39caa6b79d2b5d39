#include "StabilityEmulator.h"
