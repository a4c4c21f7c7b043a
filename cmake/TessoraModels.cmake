# The vision models scripts/setup fetched and verified, copied where the program and the tests find
# them (<build>/share/tessora/models, installed to share/tessora/models) with their licence beside
# them. Their SHA-256 is checked again here, so no build ever runs on a damaged or swapped file.

if(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
  set(tessora_setup_cache "$ENV{XDG_CACHE_HOME}/tessora-setup")
else()
  set(tessora_setup_cache "$ENV{HOME}/.cache/tessora-setup")
endif()
set(TESSORA_MODEL_DIR "${tessora_setup_cache}/models" CACHE PATH
    "Folder with the model files scripts/setup unpacked")

set(tessora_model_sums "${PROJECT_SOURCE_DIR}/resources/models/models.sha256")
set(tessora_model_licence "/usr/share/common-licenses/Apache-2.0")
set(tessora_models_out "${PROJECT_BINARY_DIR}/share/tessora/models")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${tessora_model_sums}")
file(STRINGS "${tessora_model_sums}" tessora_model_lines)

set(tessora_model_files "")
foreach(line IN LISTS tessora_model_lines)
  if(NOT line MATCHES "^([0-9a-f]+)  (.+)$")
    continue()
  endif()
  set(expected "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  set(source "${TESSORA_MODEL_DIR}/${name}")
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "The model file ${source} is missing: run scripts/setup")
  endif()
  file(SHA256 "${source}" actual)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "The model file ${source} does not match its SHA-256 in "
                        "resources/models/models.sha256: run scripts/setup")
  endif()
  configure_file("${source}" "${tessora_models_out}/${name}" COPYONLY NO_SOURCE_PERMISSIONS)
  list(APPEND tessora_model_files "${tessora_models_out}/${name}")
endforeach()
if(NOT EXISTS "${tessora_model_licence}")
  message(FATAL_ERROR "${tessora_model_licence} (package base-files) is missing")
endif()
configure_file("${tessora_model_licence}" "${tessora_models_out}/Apache-2.0" COPYONLY
               NO_SOURCE_PERMISSIONS)

include(GNUInstallDirs)
install(FILES ${tessora_model_files} "${tessora_models_out}/Apache-2.0"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/tessora/models")
