# zt_add_layer(NAME DIR): an object library of every .cpp below DIR, with src/ on the include path.
set(ZT_LAYERS "" CACHE INTERNAL "")

# A first build parses the same heavy headers (JSON, the HTTP client, the element model) once per
# file; merged in batches of 16 the library compiles with a fraction of the work (docs/conventions.md).
# Merged files share one translation unit, so file-local names must differ within a batch: the
# files below still repeat another file's local names and compile on their own.
option(ZT_UNITY_BUILD "Compile the library's sources in merged batches (the release preset)" OFF)
set(ZT_UNITY_SKIP
  src/formats/html/markdown.cpp src/formats/ooxml/pptx_presentation.cpp src/formats/ooxml/xml_sax.cpp
  src/formats/pdf/page_reader.cpp
  src/formats/pdf/table_engine.cpp src/formats/pdf/table_finder.cpp src/net/browser/browser_context.cpp
  src/net/browser/page.cpp src/net/url_quote.cpp
  src/zanth_tessel/data_generator/text_rewrite_data_generator/llm_text_rewrite_data_generator.cpp
  src/zanth_tessel/downloader/google_drive_downloader.cpp src/zanth_tessel/indexer/graph/llama_index_graph_rag_indexer.cpp
  src/zanth_tessel/loader/html/utils/table_utils.cpp src/zanth_tessel/loader/pdf/tabula_loader.cpp
  src/zanth_tessel/loader/pptx/python_pptx_loader.cpp src/zanth_tessel/model/loader_type.cpp
  src/zanth_tessel/model/parser_type.cpp src/zanth_tessel/wenra_router/loader_router.cpp)

function(zt_add_layer name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
  if(sources)
    add_library(${name} OBJECT ${sources})
    if(ZT_UNITY_BUILD)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
      # A class of one merged file that uses a type of that file's anonymous namespace is fine in
      # one translation unit; GCC warns once the file is included into a batch (as for the tests).
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
      foreach(skipped ${ZT_UNITY_SKIP})
        set_source_files_properties("${CMAKE_SOURCE_DIR}/${skipped}" TARGET_DIRECTORY ${name}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endforeach()
    endif()
  else()
    add_library(${name} INTERFACE)
  endif()
  set(scope PUBLIC)
  if(NOT sources)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} ${scope} zt::third_party)
  set(ZT_LAYERS ${ZT_LAYERS} ${name} CACHE INTERNAL "")
endfunction()

# One object library per stand-in library under src/platform (zt_platform_<name>).
function(zt_add_platform_layers dir)
  file(GLOB children LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/${dir}/*")
  foreach(child ${children})
    if(IS_DIRECTORY "${child}")
      get_filename_component(leaf "${child}" NAME)
      file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${child}")
      zt_add_layer(zt_platform_${leaf} "${rel}")
    endif()
  endforeach()
endfunction()
