#include "internal/hapcam/camera.h"
