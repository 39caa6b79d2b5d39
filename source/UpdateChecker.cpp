#include "UpdateChecker.h"
