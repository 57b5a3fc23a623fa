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
divergent.onnx     fixed 1x3x640x640; the simulated game's door and event finder: row 0 (class 0, "door")
                   is the box of the input pixels of DOOR_RGB, row 1 (class 1, "event") that of
                   EVENT_RGB (each channel within COLOUR_TOLERANCE); the box spans the rows and
                   columns holding the colour, its confidence is 1 when the colour is present, else
                   0 (with an empty box)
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

DOOR_RGB = (255, 0, 255)
EVENT_RGB = (0, 255, 255)
COLOUR_TOLERANCE = 0.03  # of the 0-1 input
SIDE = 640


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


def colour_box(prefix, rgb, cls):
    """Nodes giving [x1, y1, x2, y2, conf, cls] of the pixels of colour `rgb` as `prefix`."""
    p = prefix
    nodes = [
        const(p + "_rgb", np.array(rgb, dtype=np.float32).reshape(1, 3, 1, 1) / 255.0),
        helper.make_node("Sub", ["images", p + "_rgb"], [p + "_diff"]),
        helper.make_node("Abs", [p + "_diff"], [p + "_dist"]),
        const(p + "_tol", COLOUR_TOLERANCE),
        helper.make_node("Less", [p + "_dist", p + "_tol"], [p + "_near_b"]),
        helper.make_node("Cast", [p + "_near_b"], [p + "_near"], to=TensorProto.FLOAT),
        # every channel near: the colour's mask, 1 x H x W
        helper.make_node("ReduceMin", [p + "_near"], [p + "_mask"], axes=[1], keepdims=0),
        helper.make_node("ReduceMax", [p + "_mask"], [p + "_cols"], axes=[1], keepdims=0),  # 1 x W
        helper.make_node("ReduceMax", [p + "_mask"], [p + "_rows"], axes=[2], keepdims=0),  # 1 x H
        const(p + "_up", np.arange(1, SIDE + 1, dtype=np.float32)),  # index + 1
        const(p + "_down", np.arange(SIDE, 0, -1, dtype=np.float32)),  # SIDE - index
        const(p + "_side", [float(SIDE)]),
        const(p + "_cls", [float(cls)]),
    ]
    for axis in ("cols", "rows"):
        nodes += [
            helper.make_node("Mul", [p + "_" + axis, p + "_up"], [p + "_" + axis + "_up"]),
            helper.make_node("ReduceMax", [p + "_" + axis + "_up"], [p + "_" + axis + "_end"], keepdims=0),
            helper.make_node("Mul", [p + "_" + axis, p + "_down"], [p + "_" + axis + "_down"]),
            helper.make_node("ReduceMax", [p + "_" + axis + "_down"], [p + "_" + axis + "_from"], keepdims=0),
            helper.make_node("Sub", [p + "_side", p + "_" + axis + "_from"], [p + "_" + axis + "_start"]),
        ]
    nodes += [
        helper.make_node("ReduceMax", [p + "_cols"], [p + "_conf"], keepdims=0),
        const(p + "_one", [1], np.int64),
    ]
    scalars = ["cols_start", "rows_start", "cols_end", "rows_end", "conf"]
    for s in scalars:
        nodes.append(helper.make_node("Reshape", [p + "_" + s, p + "_one"], [p + "_" + s + "_1"]))
    nodes.append(helper.make_node("Concat", [p + "_" + s + "_1" for s in scalars] + [p + "_cls"], [p], axis=0))
    return nodes


def divergent_model(path):
    nodes = colour_box("door", DOOR_RGB, 0) + colour_box("event", EVENT_RGB, 1) + [
        helper.make_node("Concat", ["door", "event"], ["flat"], axis=0),
        const("out_shape", [1, 2, 6], np.int64),
        helper.make_node("Reshape", ["flat", "out_shape"], ["output0"]),
    ]
    save(nodes, [1, 3, SIDE, SIDE], [1, 2, 6], path)


if __name__ == "__main__":
    out = sys.argv[1]
    const_model(out + "/const_fixed.onnx")
    shape_model(out + "/shape_dynamic.onnx", [1, 3, "h", "w"])
    shape_model(out + "/shape_fixed.onnx", [1, 3, 640, 640])
    pixels_model(out + "/pixels.onnx")
    skip_model(out + "/skip.onnx")
    divergent_model(out + "/divergent.onnx")
