# share/tessora/install-manifest.txt: every path this installation put into its prefix, relative
# to it, one a line, sorted, the list itself included. The complete removal reads it to tell the
# program's own files from the user's: a prefix holding anything else is never trashed whole,
# only the listed files go. Included last in the top-level CMakeLists.txt, so that (install rules
# running in the order they were declared) the list is written after every other file.

install(CODE [[
  set(_tessora_prefix "${CMAKE_INSTALL_PREFIX}")
  string(REGEX REPLACE "/+$" "" _tessora_prefix "${_tessora_prefix}")
  set(_tessora_list_file "$ENV{DESTDIR}${_tessora_prefix}/share/tessora/install-manifest.txt")
  set(_tessora_paths "share/tessora/install-manifest.txt")
  foreach(_tessora_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    # Listed with or without DESTDIR in front, depending on the CMake version.
    foreach(_tessora_root IN ITEMS "$ENV{DESTDIR}${_tessora_prefix}/" "${_tessora_prefix}/")
      string(LENGTH "${_tessora_root}" _tessora_length)
      string(SUBSTRING "${_tessora_file}" 0 ${_tessora_length} _tessora_head)
      # A file installed outside the prefix is not the prefix's to remove.
      if(_tessora_head STREQUAL _tessora_root)
        string(SUBSTRING "${_tessora_file}" ${_tessora_length} -1 _tessora_relative)
        list(APPEND _tessora_paths "${_tessora_relative}")
        break()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _tessora_paths)
  list(SORT _tessora_paths)
  list(JOIN _tessora_paths "\n" _tessora_text)
  message(STATUS "Installing: ${_tessora_list_file}")
  file(WRITE "${_tessora_list_file}" "${_tessora_text}\n")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_tessora_list_file}")
]])
