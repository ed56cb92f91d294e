#pragma once
// Media: frames and the synthetic encoders.

#include "kiv_p2p/media/codecs.h"
#include "kiv_p2p/media/frame.h"
