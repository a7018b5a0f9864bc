#include "platform/webrtc/ice.h"

#include <gtest/gtest.h>
