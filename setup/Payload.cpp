#include "setup/Payload.h"

namespace brivana {

const PayloadRow kPayloadRows[kPayloadRowCount] = {
    {101, "Brivana.aex"},         {102, "onnxruntime.dll"}, {103, "face_detection_yunet_2023mar.onnx"},
    {104, "face_landmarks.onnx"}, {105, "DirectML.dll"},    {106, "DirectML LICENSE.txt"},
};

}  // namespace brivana
