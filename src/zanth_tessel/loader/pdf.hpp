#pragma once
// The PDF loader package: the text-container, word and ruled-table loaders.
#include "zanth_tessel/loader/pdf/pdf_miner_loader.hpp"
#include "zanth_tessel/loader/pdf/pdf_miner_word_loader.hpp"
#include "zanth_tessel/loader/pdf/pdf_plumber_loader.hpp"
#include "zanth_tessel/loader/pdf/text_inject_pdf_plumber_loader.hpp"
