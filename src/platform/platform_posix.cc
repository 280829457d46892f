// placeholder
#include "platform/platform.h"
