#include "platform/webrtc/peer.h"
