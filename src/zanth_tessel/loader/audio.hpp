#pragma once
// The audio loader package: AudioLoader.
#include "zanth_tessel/loader/audio/audio_loader.hpp"
