// placeholder
#include "folders/folder_check.h"
