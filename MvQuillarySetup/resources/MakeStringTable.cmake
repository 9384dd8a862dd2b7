# Makes a string-table file from its UTF-8 source (cmake -DIN=... -DOUT=... -P).
# The output is the header line "QUILLARY-STRINGTABLE 1" followed by the
# source's "<id><TAB><text>" lines (comments and blank lines dropped).
file(STRINGS "${IN}" lines ENCODING UTF-8)
set(out "QUILLARY-STRINGTABLE 1\n")
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^[0-9]+\t")
    message(FATAL_ERROR "${IN}: not an \"<id><TAB><text>\" line: ${line}")
  endif()
  string(APPEND out "${line}\n")
endforeach()
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${OUT}" "${out}")
