#include "EditorBridge.h"
