# Precompiled headers. Most of a unit's compile time was reading the same
# third-party headers again (the standard library, Qt's widgets, GoogleTest):
# each library and test program now reads them once, precompiled, from one of
# a few shared lists. The lists hold only stable system and third-party
# headers, never the project's own, so that a change of a project header
# rebuilds only the units that include it. Each unit still includes what it
# uses: build once with -DTARVON_PRECOMPILED_HEADERS=OFF to check that.
#
# GCC uses a precompiled header only in a compile with the same code model
# (-fPIC or not) and the same definitions of the macros it reads, so each list
# is compiled once per kind of unit, by a target of its own whose flags are
# those of the units that use it:
#   tarvon_pch_std          the standard library and POSIX: the libraries
#                           without Qt (base/ stays Qt-free), both file-search
#                           variants included (FS_DATABASE_ROOTS appears in no
#                           header of the list)
#   tarvon_pch_std_pic      the same for the libraries on Qt's core (-fPIC),
#                           most of whose units use no Qt header
#   tarvon_pch_widgets      with Qt's widgets, for the windowed libraries
#   tarvon_pch_test[_pic|_widgets]
#                           the same three with GoogleTest, for the test
#                           programs and the test support, which compile with
#                           TARVON_TEST_COMPILE_OPTIONS
# Every unit is compiled with -Winvalid-pch, so one whose flags no longer match
# its list says so in the build rather than quietly reading the headers again.
# nlohmann/json is in none: precompiled, it made a unit that does not use it
# about a second slower, and one that does hardly faster.
option(TARVON_PRECOMPILED_HEADERS "Compile with precompiled third-party headers" ON)

set(tarvon_pch_std_headers
  <algorithm> <atomic> <cerrno> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib>
  <cstring> <ctime> <filesystem> <functional> <map> <memory> <mutex> <optional>
  <set> <string> <string_view> <thread> <utility> <vector>
  <dirent.h> <fcntl.h> <sys/stat.h> <sys/types.h> <unistd.h>)
set(tarvon_pch_widgets_headers
  <QApplication> <QCheckBox> <QCloseEvent> <QComboBox> <QDialog> <QDialogButtonBox>
  <QDir> <QDockWidget> <QFileDialog> <QFont> <QFontMetrics> <QFrame> <QGridLayout>
  <QGuiApplication> <QHBoxLayout> <QHeaderView> <QImage> <QInputDialog> <QKeyEvent>
  <QLabel> <QLineEdit> <QListWidget> <QMenu> <QMessageBox> <QMouseEvent> <QPainter>
  <QPlainTextEdit> <QPointer> <QProgressBar> <QPushButton> <QScreen> <QScrollArea>
  <QStatusBar> <QString> <QStringList> <QTabWidget> <QThread> <QTimer> <QToolButton>
  <QTreeView> <QTreeWidget> <QVBoxLayout> <QVariant> <QWidget>)
set(tarvon_pch_test_headers <gtest/gtest.h>)

# The compiler cache stores a unit built with a precompiled header only when it
# is told not to look for what it cannot see through one (the macros a unit
# defines before it, the time macros) and to take a header written a moment
# before the compile (the precompiled header itself, just built or fetched from
# the cache). So the launcher runs ccache with that sloppiness, added to what
# its configuration already allows.
function(tarvon_compiler_launcher ccache)
  set(launcher "${ccache}")
  if(TARVON_PRECOMPILED_HEADERS)
    execute_process(COMMAND "${ccache}" --get-config sloppiness
      OUTPUT_VARIABLE configured OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(sloppiness pch_defines,time_macros,include_file_mtime,include_file_ctime)
    if(configured)
      string(APPEND sloppiness ",${configured}")
    endif()
    set(launcher "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=${sloppiness};${ccache}")
  endif()
  set(CMAKE_CXX_COMPILER_LAUNCHER "${launcher}" PARENT_SCOPE)
  set(CMAKE_C_COMPILER_LAUNCHER "${launcher}" PARENT_SCOPE)
endfunction()

# The targets that compile the lists. Each links what gives its units their
# flags (Qt's core or widgets: -fPIC and the QT_*_LIB definitions; GoogleTest:
# GTEST_HAS_PTHREAD) and nothing else.
function(tarvon_define_precompiled_headers)
  if(NOT TARVON_PRECOMPILED_HEADERS)
    return()
  endif()
  find_package(Qt6 REQUIRED COMPONENTS Core Widgets)
  foreach(kind std std_pic widgets test test_pic test_widgets)
    set(target tarvon_pch_${kind})
    add_library(${target} OBJECT "${CMAKE_SOURCE_DIR}/cmake/PrecompiledHeaders.cpp")
    set(headers ${tarvon_pch_std_headers})
    if(kind MATCHES "widgets")
      target_link_libraries(${target} PRIVATE Qt6::Widgets)
      list(APPEND headers ${tarvon_pch_widgets_headers})
    elseif(kind MATCHES "pic")
      target_link_libraries(${target} PRIVATE Qt6::Core)
    endif()
    if(kind MATCHES "^test")
      target_link_libraries(${target} PRIVATE GTest::gtest)
      target_compile_options(${target} PRIVATE ${TARVON_TEST_COMPILE_OPTIONS})
      list(APPEND headers ${tarvon_pch_test_headers})
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
  endforeach()
endfunction()

# The kind of precompiled header a target's units can use: "widgets" when it
# links Qt's widgets, "pic" when it links any other part of Qt, "" otherwise
# (read through the libraries it links, as CMake passes on their flags).
function(tarvon_qt_kind out target)
  set(kind "")
  set(queue ${target})
  set(seen "")
  while(queue)
    list(POP_FRONT queue item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item IN_LIST seen OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    if(item STREQUAL "Qt6::Widgets")
      set(kind widgets)
      break()
    elseif(item MATCHES "^Qt6::")
      set(kind pic)
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${item} LINK_LIBRARIES)
    endif()
    get_target_property(interface_links ${item} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface_links)
      if(link)
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} "${kind}" PARENT_SCOPE)
endfunction()

# A test program or the test support: marked here, given the test list of its
# kind with the libraries (its libraries may be defined after it).
function(tarvon_precompile_test target)
  set_property(TARGET ${target} PROPERTY TARVON_TEST_CODE ON)
endfunction()

# A static library or test program (test: whether it is test code): the list
# of its kind, as it is a test's or a product's.
function(tarvon_precompile_target target test)
  tarvon_qt_kind(kind ${target})
  if(test)
    set(owner tarvon_pch_test)
    if(kind)
      string(APPEND owner _${kind})
    endif()
  elseif(kind STREQUAL "widgets")
    set(owner tarvon_pch_widgets)
  elseif(kind STREQUAL "pic")
    set(owner tarvon_pch_std_pic)
  else()
    set(owner tarvon_pch_std)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
  # GCC 12 keeps no "#pragma GCC diagnostic" of a precompiled header: the
  # standard library's char_traits.h turns these three warnings off around
  # its copies, and without that GCC 12 reports its known false alarms
  # inside them wherever a std::string is built by operator+ (some fifty
  # in the build). The build without precompiled headers warns as before.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE
      -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
endfunction()

# A library's sources are compiled in batches of TARVON_UNITY_BATCH, each batch
# as one unit (CMake's unity build), as the test programs' are
# (TARVON_TEST_UNITY_BATCH): most of a unit's compile time is reading the
# headers it shares with the other units of its library, and a build of
# everything costs some 30% less processor time. A changed source rebuilds its
# batch. The sources of a batch share what each keeps to itself, so a helper
# in an unnamed namespace (or static) has a name no other source of its
# library uses (scripts/unity-name-check.pl, a test of the suite). 0 or 1
# compiles every source alone.
set(TARVON_UNITY_BATCH 8 CACHE STRING
  "Library sources compiled together as one unit (0 or 1: each alone)")

# Every static library and every test program of the given folders and those
# below them: its precompiled headers and, for a library, its batches.
function(tarvon_compile_settings)
  set(folders ${ARGN})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(test ${target} TARVON_TEST_CODE)
      if(NOT test AND NOT type STREQUAL "STATIC_LIBRARY")
        continue()
      endif()
      if(TARVON_PRECOMPILED_HEADERS)
        tarvon_precompile_target(${target} "${test}")
      endif()
      if(NOT test AND TARVON_UNITY_BATCH GREATER 1)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
          UNITY_BUILD_BATCH_SIZE ${TARVON_UNITY_BATCH})
        # In a batch every source but the first is an included file, and GCC
        # then warns about a class of a header with a member whose type is a
        # source's own.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
      endif()
    endforeach()
  endwhile()
endfunction()
