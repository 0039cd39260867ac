# Checks what the shared libraries export: the build information and the platform tables
# must be there, and no internal helper may be (they are hidden by default, and a helper
# that leaks becomes part of the ABI).
#
#   cmake -DNM=<nm> -DQXSERVICES=<lib> -DCORE=<lib> -DI18N=<lib> -P CheckExports.cmake

function(defined_symbols library out)
  execute_process(COMMAND ${NM} -D --defined-only --demangle ${library}
    OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${library}")
  endif()
  # Keep the text one list element a line: no ";" and no brackets, which CMake lists treat
  # specially.
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "[" "{" text "${text}")
  string(REPLACE "]" "}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

set(failures "")

# Fails unless the library exports a symbol whose line (" <kind> <demangled name>") ends
# with a match of the pattern.
function(require library symbols pattern)
  foreach(line IN LISTS symbols)
    if(line MATCHES "${pattern}$")
      return()
    endif()
  endforeach()
  set(failures ${failures} "${library} does not export${pattern}" PARENT_SCOPE)
endfunction()

defined_symbols(${QXSERVICES} qxservices)
foreach(name _libqxopcqxservices_version _libqxopcqxservices_build_date libqxopcqxservices_version
             opc_arch opc_kdx_ext)
  require(${QXSERVICES} "${qxservices}" " [DRB] ${name}")
endforeach()
# Exceptions are caught in other modules, which needs their type information.
foreach(name CouldNotOpenFile CouldNotTransformContentType CouldNotTransformContentData
             FileSystemEntryAlreadyExists FileSystemEntryNotFound FileSystemEntryHasNoParent
             FileSystemEntryMustBeFile FileSystemEntryMustBeLink CouldNotGetPermissions
             CouldNotGetLastModifiedTime CouldNotSetPermissions CouldNotSetLastModifiedTime
             CouldNotCreateFile CouldNotCreateLink CouldNotCreateFolder CouldNotCreateDestinationRoot
             CouldNotCreateDestinationParent CouldNotConvertFileSystemManifest
             InvalidCorePropertyValue InvalidCoreProperties)
  require(${QXSERVICES} "${qxservices}" " V typeinfo for opc::qxservices::${name}")
endforeach()
defined_symbols(${CORE} core)
require(${CORE} "${core}" " V typeinfo for opc::Exception")
defined_symbols(${I18N} i18n)
foreach(name CvtExceptionBase CvtInvalidCharacter CvtUnknownEncoding)
  require(${I18N} "${i18n}" " V typeinfo for qf::i18n::${name}")
endforeach()

# Symbols whose name begins in a namespace or class that is internal. The two package-path
# functions are the public part of opc::detail. Weak and unique symbols are template and
# inline instances of other libraries' types, not ours.
set(internal "^(\\(anonymous namespace\\)|qf::i18n::detail::|opc::qxservices::detail::|opc::qxservices::common::|opc::detail::|SingleBufferTransformer|EntireStreamTransformer)")
foreach(library ${QXSERVICES} ${CORE} ${I18N})
  defined_symbols(${library} symbols)
  foreach(line IN LISTS symbols)
    if(NOT line MATCHES "^[0-9a-f]+ ([A-Za-z]) (.*)$")
      continue()
    endif()
    set(kind "${CMAKE_MATCH_1}")
    set(symbol "${CMAKE_MATCH_2}")
    if(kind MATCHES "^[Wwu]$")
      continue()
    endif()
    string(REGEX REPLACE "^(typeinfo name for|typeinfo for|vtable for|guard variable for) " "" symbol "${symbol}")
    if(symbol MATCHES "${internal}" AND NOT symbol MATCHES "^opc::detail::(getParentPath|getFilename)\\(")
      list(APPEND failures "${library} exports the internal ${symbol}")
    endif()
  endforeach()
endforeach()

if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "Export check failed:\n  ${text}")
endif()
message(STATUS "Exports are as they should be")
