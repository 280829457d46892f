// placeholder
#include "folders/name_template.h"
