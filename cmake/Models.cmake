# The two face models are read from ../shared/models or BRIVANA_MODELS_DIR; they are never part of the tree.
# Without them the project still configures: the module, the tool and the unit suites build and run, while the
# suites that need the real models (label "models") and the installer, which carries them, are left out with a
# message saying so.
if(NOT BRIVANA_MODELS_DIR)
  if(DEFINED ENV{BRIVANA_MODELS_DIR})
    set(BRIVANA_MODELS_DIR "$ENV{BRIVANA_MODELS_DIR}")
  else()
    get_filename_component(BRIVANA_MODELS_DIR "${PROJECT_SOURCE_DIR}/../shared/models" ABSOLUTE)
  endif()
endif()
set(BRIVANA_MODEL_FILES
  "${BRIVANA_MODELS_DIR}/face_detection_yunet_2023mar.onnx"
  "${BRIVANA_MODELS_DIR}/face_landmarks.onnx")
set(BRIVANA_HAVE_MODELS ON)
foreach(_m IN LISTS BRIVANA_MODEL_FILES)
  if(NOT EXISTS "${_m}")
    set(BRIVANA_HAVE_MODELS OFF)
    set(_missing_model "${_m}")
  endif()
endforeach()
if(NOT BRIVANA_HAVE_MODELS)
  message(WARNING "Model file ${_missing_model} is missing: the model suites and Brivana Setup are skipped and "
                  "the built module finds no faces. Put the two models in ../shared/models or point "
                  "BRIVANA_MODELS_DIR at the folder that holds them, then configure again.")
  set(BRIVANA_MODEL_FILES "")
endif()
get_filename_component(BRIVANA_SAMPLES_DIR "${PROJECT_SOURCE_DIR}/../shared/samples" ABSOLUTE)
