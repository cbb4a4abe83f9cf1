# Helpers shared by every folder's CMakeLists.txt.

# Targets that belong in the program folder: RPATH $ORIGIN only, so the folder can move.
define_property(GLOBAL PROPERTY MT_PROGRAM_TARGETS BRIEF_DOCS "program-folder targets" FULL_DOCS "x")
function(mt_program_target target)
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "\$ORIGIN")
  set_property(GLOBAL APPEND PROPERTY MT_PROGRAM_TARGETS ${target})
endfunction()

# mt_add_plugin(Name SOURCES... [LIBS ...]): a loadable module Name.so that links Common.
function(mt_add_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT P_SOURCES)
    file(GLOB P_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} MODULE ${P_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE Common CommonGui Plexor Qt6::Widgets ${P_LIBS})
  mt_program_target(${name})
endfunction()

# Precompiled headers (off by default). When on, every C++ target that links Qt gets the
# Qt, standard-library and test headers precompiled, shared between targets whose flags
# match: one precompiled header per kind of target (program, library, hidden-visibility
# plug-in) and set of headers (Qt Core and Network; with Widgets; with WebEngine; with the
# test frameworks). mt_precompile_headers() runs once at the end of the top-level
# CMakeLists.txt over every target, and mt_precompile_test_headers() at the end of each
# folder that declares tests, so new plug-ins and tests need nothing. Off because, with
# gcc 12 at -O2 -g, a header set precompiled with debug information is 185-245 MB and an
# object compiled with it took longer than one reading the headers (0.84x, measured side
# by side on two otherwise idle cores).
option(MT_PCH "Precompile the Qt, standard and test headers" OFF)

set(mt_pch_core <algorithm> <atomic> <functional> <map> <memory> <mutex> <optional>
  <stdexcept> <string> <thread> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo>
  <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QMap> <QObject> <QPointer>
  <QRegularExpression> <QSet> <QString> <QStringList> <QThread> <QTimer> <QUrl> <QVariant>
  <QSslSocket> <QTcpSocket>)
set(mt_pch_widgets <QAction> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QHBoxLayout>
  <QHeaderView> <QKeyEvent> <QLabel> <QLineEdit> <QMenu> <QMessageBox> <QPainter>
  <QPushButton> <QStandardItemModel> <QTableView> <QToolBar> <QToolButton> <QTreeView>
  <QTreeWidget> <QVBoxLayout> <QWidget>)
set(mt_pch_webengine <QWebEnginePage> <QWebEngineView>)
set(mt_pch_test <gtest/gtest.h> <QSignalSpy> <QTemporaryDir> <QTest>)
set(mt_pch_widgets_libs Qt6::Widgets)
set(mt_pch_webengine_libs Qt6::WebEngineWidgets)
set(mt_pch_test_libs Qt6::Test GTest::gtest)

# The targets a target links, directly or through the interface of what it links.
function(mt_link_closure target out)
  get_property(cached GLOBAL PROPERTY MT_LINK_CLOSURE_${target} SET)
  if(cached)
    get_property(result GLOBAL PROPERTY MT_LINK_CLOSURE_${target})
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY MT_LINK_CLOSURE_${target} "") # a cycle ends here
  get_target_property(imported ${target} IMPORTED)
  get_target_property(type ${target} TYPE)
  set(direct "")
  if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
  endif()
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  set(result "")
  foreach(lib IN LISTS direct iface)
    if(lib MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
      set(lib ${CMAKE_MATCH_1})
    endif()
    if(NOT lib OR lib MATCHES "\\$<" OR NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(aliased ${lib} ALIASED_TARGET)
    if(aliased)
      set(lib ${aliased})
    endif()
    mt_link_closure(${lib} sub)
    list(APPEND result ${lib} ${sub})
  endforeach()
  list(REMOVE_DUPLICATES result)
  set_property(GLOBAL PROPERTY MT_LINK_CLOSURE_${target} "${result}")
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# A target that only builds the precompiled header of one set, with the flags of its users.
function(mt_pch_donor donor type visibility key headers flagged)
  set(libs Qt6::Core Qt6::Network ${flagged})
  foreach(part widgets webengine test)
    if(key MATCHES "_${part}")
      list(APPEND libs ${mt_pch_${part}_libs})
    endif()
  endforeach()
  set(dir ${CMAKE_BINARY_DIR}/mt_pch)
  if(type STREQUAL "EXECUTABLE")
    file(CONFIGURE OUTPUT ${dir}/main.cpp CONTENT "int main() { return 0; }\n")
    add_executable(${donor} EXCLUDE_FROM_ALL ${dir}/main.cpp)
    # Not a program of the product: kept out of the program folder.
    set_target_properties(${donor} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
  else()
    file(CONFIGURE OUTPUT ${dir}/empty.cpp CONTENT "// precompiled headers only\n")
    add_library(${donor} OBJECT EXCLUDE_FROM_ALL ${dir}/empty.cpp)
  endif()
  if(visibility STREQUAL "hidden")
    set_target_properties(${donor} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
  set_target_properties(${donor} PROPERTIES AUTOMOC OFF)
  target_link_libraries(${donor} PRIVATE ${libs})
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${donor} PRIVATE ${headers})
endfunction()

# pass is "top" (every folder but the test targets) or "here" (the test targets of the
# calling folder only): Qt's test library defines QT_TESTCASE_SOURCEDIR and
# QT_TESTCASE_BUILDDIR from the folder a target is declared in, so a test target can only
# use a header precompiled by a donor declared in its own folder.
function(mt_precompile_headers_in dir pass)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(reused ${t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(sources ${t} SOURCES)
    if(own OR reused OR NOT sources MATCHES "\\.cpp" OR t MATCHES "^mt_pch_")
      continue()
    endif()
    mt_link_closure(${t} libs)
    # Every header in the set must be reachable from the target (a header set that cannot
    # be used is read as text, which needs its include paths).
    if(NOT "Qt6::Core" IN_LIST libs OR NOT "Qt6::Network" IN_LIST libs)
      continue()
    endif()
    set(is_test OFF)
    if("Qt6::Test" IN_LIST libs)
      set(is_test ON)
    endif()
    if(pass STREQUAL "top" AND is_test OR NOT pass STREQUAL "top" AND NOT is_test)
      continue()
    endif()
    if(is_test AND NOT "GTest::gtest" IN_LIST libs)
      continue()
    endif()
    set(key core)
    set(headers ${mt_pch_core})
    if("Qt6::Widgets" IN_LIST libs)
      string(APPEND key _widgets)
      list(APPEND headers ${mt_pch_widgets})
      if("Qt6::WebEngineWidgets" IN_LIST libs)
        string(APPEND key _webengine)
        list(APPEND headers ${mt_pch_webengine})
      endif()
    endif()
    if(is_test)
      string(APPEND key _test)
      list(APPEND headers ${mt_pch_test})
    endif()
    # Definitions and options that outside libraries hand their users (-D_LARGEFILE64_SOURCE,
    # -pthread) are in force when the header is read: only users with the same ones share it.
    set(flagged "")
    foreach(lib ${libs})
      get_target_property(imported ${lib} IMPORTED)
      if(imported AND NOT lib MATCHES "^Qt6::")
        get_target_property(defs ${lib} INTERFACE_COMPILE_DEFINITIONS)
        get_target_property(opts ${lib} INTERFACE_COMPILE_OPTIONS)
        if(defs OR opts)
          list(APPEND flagged ${lib})
        endif()
      endif()
    endforeach()
    if(flagged)
      list(SORT flagged)
      string(MD5 hash "${flagged}")
      string(SUBSTRING ${hash} 0 8 hash)
      string(APPEND key _${hash})
    endif()
    # Position-independent code differs between programs (-fPIE) and libraries (-fPIC),
    # and plug-ins hide their symbols: neither can use another's precompiled header.
    get_target_property(visibility ${t} CXX_VISIBILITY_PRESET)
    if(type STREQUAL "EXECUTABLE")
      string(PREPEND key exe_)
    elseif(visibility STREQUAL "hidden")
      string(PREPEND key hidden_)
    else()
      string(PREPEND key lib_)
    endif()
    set(donor mt_pch_${key})
    if(is_test)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
      string(MAKE_C_IDENTIFIER "${rel}" rel)
      set(donor mt_pch_${rel}_${key})
    endif()
    if(NOT TARGET ${donor})
      mt_pch_donor(${donor} ${type} "${visibility}" "${key}" "${headers}" "${flagged}")
    endif()
    target_precompile_headers(${t} REUSE_FROM ${donor})
    # glib's headers name struct members "signals", which Qt's keywords turn into "public":
    # a source that includes them reads them before any Qt header, so it has no Qt prefix.
    foreach(src ${sources})
      if(src MATCHES "\\.cpp$")
        if(NOT IS_ABSOLUTE ${src})
          get_target_property(src_dir ${t} SOURCE_DIR)
          get_filename_component(src ${src} ABSOLUTE BASE_DIR ${src_dir})
        endif()
        if(EXISTS ${src})
          file(STRINGS ${src} glib_includes REGEX "^#include <(gmime|glib|gio)")
          if(glib_includes)
            set_source_files_properties(${src} TARGET_DIRECTORY ${t} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
          endif()
        endif()
      endif()
    endforeach()
  endforeach()
  if(pass STREQUAL "top")
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub ${subdirs})
      mt_precompile_headers_in(${sub} top)
    endforeach()
  endif()
endfunction()

# Once, at the end of the top-level CMakeLists.txt.
function(mt_precompile_headers)
  if(MT_PCH)
    mt_precompile_headers_in(${CMAKE_SOURCE_DIR} top)
  endif()
endfunction()

# At the end of a folder that declares test targets (tests/, bench/).
function(mt_precompile_test_headers)
  if(MT_PCH)
    mt_precompile_headers_in(${CMAKE_CURRENT_SOURCE_DIR} here)
  endif()
endfunction()
