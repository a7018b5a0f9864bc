#include "pellow/camera/secure.h"
