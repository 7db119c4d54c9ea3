# The two face models are read from ../shared/models or BRIVANA_MODELS_DIR; they are never part of the tree.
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
foreach(_m IN LISTS BRIVANA_MODEL_FILES)
  if(NOT EXISTS "${_m}")
    message(FATAL_ERROR "Model file ${_m} is missing. Put the two models in ../shared/models or point "
                        "BRIVANA_MODELS_DIR at the folder that holds them.")
  endif()
endforeach()
get_filename_component(BRIVANA_SAMPLES_DIR "${PROJECT_SOURCE_DIR}/../shared/samples" ABSOLUTE)
