#include "platform/webrtc/dtls.h"
