#pragma once
// The JSON loader package: JSONElementsLoader, VetraCrawlJSONLoader.
#include "zanth_tessel/loader/json/json_elements_loader.hpp"
#include "zanth_tessel/loader/json/vetra_crawl_json_loader.hpp"
