#!/usr/bin/python3
"""Writes the ONNX interpreter's fixtures to OUT with onnx's own writer.

extern/modell.onnx keeps its weights in extern/gewichte.bin (external data with offsets), so the
test reads a file laid out the way onnx.save_model writes it. Every model passes onnx.checker.
"""
import os
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper, TensorProto


def extern(out):
    ordner = os.path.join(out, "extern")
    os.makedirs(ordner, exist_ok=True)
    w = numpy_helper.from_array(np.arange(12, dtype=np.float32).reshape(3, 4) / 4, name="w")
    b = numpy_helper.from_array(np.array([1, -2, 3, -4], dtype=np.float32), name="b")
    graph = helper.make_graph(
        [helper.make_node("MatMul", ["x", "w"], ["xw"]),
         helper.make_node("Add", ["xw", "b"], ["y"])],
        "extern",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [2, 3])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [2, 4])],
        initializer=[w, b])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    onnx.checker.check_model(model)
    onnx.save_model(model, os.path.join(ordner, "modell.onnx"), save_as_external_data=True,
                    all_tensors_to_one_file=True, location="gewichte.bin", size_threshold=0)
    onnx.checker.check_model(os.path.join(ordner, "modell.onnx"))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_fixtures.py OUT")
    extern(sys.argv[1])


if __name__ == "__main__":
    main()
