#include "platform/webrtc/dtls.h"

#include <gtest/gtest.h>
