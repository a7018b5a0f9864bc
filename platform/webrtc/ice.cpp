#include "platform/webrtc/ice.h"
