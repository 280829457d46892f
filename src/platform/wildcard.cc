// placeholder
#include "platform/wildcard.h"
