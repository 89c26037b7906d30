#pragma once
// The video loader package: VideoTranscriptLoader, VideoCaptionLoader.
#include "zanth_tessel/loader/video/video_transcript_loader.hpp"
#include "zanth_tessel/loader/video/video_caption_loader.hpp"
