// placeholder
#include "folders/unique_name.h"
