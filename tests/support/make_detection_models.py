"""Writes small detection models whose output is known, for the detection finder tests.

Usage: /usr/bin/python3 make_detection_models.py OUT_DIR

const_fixed.onnx   fixed 1x3x640x640 input; returns the constant rows below, ignoring the image
shape_dynamic.onnx free input size; one row (0, 0, W, H, 1, 0) with the size it was run at
shape_fixed.onnx   the same with a fixed 1x3x640x640 input
pixels.onnx        free input size; rows carrying two input values as scores:
                   channel 0 at (row 500, column 10) with class 0, at (row 100, column 10) with class 1
skip.onnx          fixed 1x3x640x640; one row, class 0 ("skip"), box SKIP_BOX, scored by channel 0
                   (red) at SKIP_MARK of the input: the red mark the dialogue scene draws at the skip
                   button's left end (screen 1606-1618 x 50-62), seen through the 400x47 skip band
                   (1506, 36) scaled by 1.6 into the input
divergent.onnx     fixed 1x3x640x640; constant rows: two doors (class 0) and three events (class 1),
                   DIVERGENT_ROWS
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

CONST_ROWS = [
    [300, 100, 330, 130, 0.90, 0],
    [10, 10, 20, 20, 0.50, 1],
    [0, 0, 5, 5, 0.95, 2],
    [50, 50, 60, 60, 0.25, 0],
    [70, 70, 80, 80, 0.20, 0],
    [40, 40, 45, 45, 0.50, 0],
]


def const(name, values, dtype=np.float32):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.array(values, dtype=dtype), name + "_v"))


def save(nodes, dims, out_shape, path):
    x = helper.make_tensor_value_info("images", TensorProto.FLOAT, dims)
    y = helper.make_tensor_value_info("output0", TensorProto.FLOAT, out_shape)
    graph = helper.make_graph(nodes, "detect", [x], [y])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


SKIP_MARK = (32, 170)  # row, column of the model input
SKIP_BOX = [150.4, 9.6, 310.4, 64.0]  # the button (1600, 42)-(1700, 76) in input pixels

DIVERGENT_ROWS = [
    [100, 120, 180, 260, 0.40, 0],
    [400, 300, 440, 360, 0.05, 0],
    [200, 200, 230, 240, 0.90, 1],
    [260, 200, 290, 240, 0.60, 1],
    [320, 200, 350, 240, 0.10, 1],
]


def const_model(path, rows=CONST_ROWS):
    nodes = [
        const("rows", [rows]),
        helper.make_node("ReduceSum", ["images"], ["total"], keepdims=0),
        const("zero", 0.0),
        helper.make_node("Mul", ["total", "zero"], ["nothing"]),
        helper.make_node("Add", ["rows", "nothing"], ["output0"]),
    ]
    save(nodes, [1, 3, 640, 640], [1, len(rows), 6], path)


def shape_model(path, dims):
    nodes = [
        helper.make_node("Shape", ["images"], ["shape"]),
        helper.make_node("Cast", ["shape"], ["shape_f"], to=TensorProto.FLOAT),
        const("wh_index", [3, 2], np.int64),
        helper.make_node("Gather", ["shape_f", "wh_index"], ["wh"], axis=0),
        const("head", [0, 0]),
        const("tail", [1, 0]),
        helper.make_node("Concat", ["head", "wh", "tail"], ["row"], axis=0),
        const("out_shape", [1, 1, 6], np.int64),
        helper.make_node("Reshape", ["row", "out_shape"], ["output0"]),
    ]
    save(nodes, dims, [1, 1, 6], path)


def pixels_model(path):
    def pixel(name, row, col):
        return [
            const(name + "_s", [0, 0, row, col], np.int64),
            const(name + "_e", [1, 1, row + 1, col + 1], np.int64),
            helper.make_node("Slice", ["images", name + "_s", name + "_e"], [name + "_4d"]),
            const(name + "_shape", [1], np.int64),
            helper.make_node("Reshape", [name + "_4d", name + "_shape"], [name]),
        ]

    nodes = pixel("pad", 500, 10) + pixel("img", 100, 10) + [
        const("box0", [0, 0, 1, 1]),
        const("cls0", [0]),
        const("box1", [0, 0, 2, 2]),
        const("cls1", [1]),
        helper.make_node("Concat", ["box0", "pad", "cls0", "box1", "img", "cls1"], ["flat"], axis=0),
        const("out_shape", [1, 2, 6], np.int64),
        helper.make_node("Reshape", ["flat", "out_shape"], ["output0"]),
    ]
    save(nodes, [1, 3, "h", "w"], [1, 2, 6], path)


def skip_model(path):
    row, col = SKIP_MARK
    nodes = [
        const("s", [0, 0, row, col], np.int64),
        const("e", [1, 1, row + 1, col + 1], np.int64),
        helper.make_node("Slice", ["images", "s", "e"], ["mark_4d"]),
        const("mark_shape", [1], np.int64),
        helper.make_node("Reshape", ["mark_4d", "mark_shape"], ["mark"]),
        const("box", SKIP_BOX),
        const("cls", [0]),
        helper.make_node("Concat", ["box", "mark", "cls"], ["flat"], axis=0),
        const("out_shape", [1, 1, 6], np.int64),
        helper.make_node("Reshape", ["flat", "out_shape"], ["output0"]),
    ]
    save(nodes, [1, 3, 640, 640], [1, 1, 6], path)


if __name__ == "__main__":
    out = sys.argv[1]
    const_model(out + "/const_fixed.onnx")
    shape_model(out + "/shape_dynamic.onnx", [1, 3, "h", "w"])
    shape_model(out + "/shape_fixed.onnx", [1, 3, 640, 640])
    pixels_model(out + "/pixels.onnx")
    skip_model(out + "/skip.onnx")
    const_model(out + "/divergent.onnx", DIVERGENT_ROWS)
