#include "platform/webrtc/peer.h"

#include <gtest/gtest.h>
