// placeholder
#include "split/tag_scanner.h"
