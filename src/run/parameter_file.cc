// placeholder
#include "run/parameter_file.h"
