#pragma once
// The model package: DownloaderType, Element, ElementMetadata, LoaderType, Media, ParserType.
#include "zanth_tessel/model/downloader_type.hpp"
#include "zanth_tessel/model/element.hpp"
#include "zanth_tessel/model/element_metadata.hpp"
#include "zanth_tessel/model/loader_type.hpp"
#include "zanth_tessel/model/media.hpp"
#include "zanth_tessel/model/parser_type.hpp"
