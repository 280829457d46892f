// placeholder
#include "split/path_lookup.h"
