#pragma once
// The PDF loader package, in its documented order.
#include "zanth_tessel/loader/pdf/adobe_pdf_extract_loader.hpp"
#include "zanth_tessel/loader/pdf/azure_ai_document_intelligence_loader.hpp"
#include "zanth_tessel/loader/pdf/azure_ai_document_intelligence_raw_loader.hpp"
#include "zanth_tessel/loader/pdf/ostra_vision_ocr_loader.hpp"
#include "zanth_tessel/loader/pdf/pdf_miner_loader.hpp"
#include "zanth_tessel/loader/pdf/pdf_miner_word_loader.hpp"
#include "zanth_tessel/loader/pdf/pdf_plumber_loader.hpp"
#include "zanth_tessel/loader/pdf/text_inject_pdf_plumber_loader.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_loader.hpp"
#include "zanth_tessel/loader/pdf/pymupdf_span_loader.hpp"
#include "zanth_tessel/loader/pdf/pdf_page_loader.hpp"
#include "zanth_tessel/loader/pdf/tabula_loader.hpp"
