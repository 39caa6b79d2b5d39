#include "StabilityClient.h"
