#pragma once
// The wenra_router package: BaseWenraRouter, DownloaderRouter, LoaderRouter, ParserRouter.
#include "zanth_tessel/wenra_router/base_wenra_router.hpp"
#include "zanth_tessel/wenra_router/downloader_router.hpp"
#include "zanth_tessel/wenra_router/loader_router.hpp"
#include "zanth_tessel/wenra_router/parser_router.hpp"
