#pragma once
// The registry package: LoaderRegistry and ParserRegistry, the composition root that names every
// loader and parser and the one each router's type calls for.
#include "zanth_tessel/registry/loader_registry.hpp"
#include "zanth_tessel/registry/parser_registry.hpp"
