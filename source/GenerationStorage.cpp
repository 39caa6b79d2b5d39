#include "GenerationStorage.h"
