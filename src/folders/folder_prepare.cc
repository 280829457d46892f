// placeholder
#include "folders/folder_prepare.h"
