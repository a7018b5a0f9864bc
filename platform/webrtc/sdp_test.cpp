#include "platform/webrtc/sdp.h"

#include <gtest/gtest.h>
