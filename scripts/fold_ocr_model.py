"""Rewrites an OCR model (text detection or recognition) so that ONNX Runtime runs it in fewer passes
over memory, computing the same function up to float rounding.

Usage: /usr/bin/python3 fold_ocr_model.py IN.onnx OUT.onnx

The models scale and shift every convolution's output by scalars and spell out hard-swish as
Add, Clip, Mul and Div. Each of those is a pass over a whole feature map, and each also forces
ONNX Runtime to reorder the map out of and back into its blocked convolution layout: on a full
screen they took about 45 % of the detection time and barely gained from a second thread.
Rewritten:
- a scalar Mul or Add right after a convolution goes into its weights and bias;
- x * clip(x + 3, 0, 6) / 6 becomes x * HardSigmoid(x) (alpha 1/6, beta 1/2), which the runtime
  fuses into the convolution before it;
- a scalar scale and shift before convolutions without padding goes into their weights and bias;
  before anything else (a padded convolution sees zeros at the border, not the shift) it becomes
  one BatchNormalization, which the runtime runs as a blocked per-channel step;
- a residual squeeze-excite x + x * s becomes x * (s + 1), s being per channel;
- an Add of a constant or a BatchNormalization after a ConvTranspose goes into its weights and bias;
- the detection head, two 2x2 stride-2 ConvTransposes with a Relu between them and a Sigmoid after
  (one output channel), becomes two 1x1 convolutions over the low-resolution map, one computing
  every output position's four values of the first step, the other the sixteen final values of
  each 4x4 output block, then one DepthToSpace: the runtime ran each ConvTranspose as a single-
  threaded scatter over a large map (a sixth of the detection time on two threads).
The output is the same for the same input file (names are numbered, not random).
"""
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper, shape_inference


class Graph:
    def __init__(self, model):
        self.model = model
        g = model.graph
        self.consts = {t.name: numpy_helper.to_array(t) for t in g.initializer}
        self.nodes = []
        for n in g.node:
            if n.op_type == "Constant" and len(n.attribute) == 1 and n.attribute[0].name == "value":
                self.consts[n.output[0]] = numpy_helper.to_array(n.attribute[0].t)
            else:
                self.nodes.append(n)
        self.outputs = {o.name for o in g.output}
        self.serial = 0
        inferred = shape_inference.infer_shapes(model).graph
        self.channels = {}
        for v in list(inferred.value_info) + list(inferred.input) + list(inferred.output):
            dims = v.type.tensor_type.shape.dim
            if len(dims) == 4 and dims[1].HasField("dim_value"):
                self.channels[v.name] = dims[1].dim_value

    def name(self, base):
        self.serial += 1
        return "%s_folded%d" % (base, self.serial)

    def add_const(self, base, value):
        n = self.name(base)
        self.consts[n] = np.asarray(value, dtype=np.float32)
        return n

    def consumers(self, value):
        return [n for n in self.nodes if value in n.input]

    def producer(self, value):
        for n in self.nodes:
            if value in n.output:
                return n
        return None

    def scalar(self, value):
        a = self.consts.get(value)
        if a is None or a.size != 1:
            return None
        return float(a.reshape(-1)[0])

    def only_consumer(self, value, op_type):
        """The single node reading `value` when it is an `op_type` and `value` is no graph output."""
        cs = self.consumers(value)
        if value in self.outputs or len(cs) != 1 or cs[0].op_type != op_type:
            return None
        return cs[0]

    def weights(self, conv, out_axis):
        w = self.consts[conv.input[1]]
        b = self.consts[conv.input[2]] if len(conv.input) > 2 else np.zeros(w.shape[out_axis], np.float32)
        return w, b

    def set_weights(self, conv, w, b):
        conv.input[1] = self.add_const(conv.input[1], w)
        bias = self.add_const(conv.output[0] + "_bias", b)
        if len(conv.input) > 2:
            conv.input[2] = bias
        else:
            conv.input.append(bias)

    def bypass(self, node, into):
        """`into` now produces what `node` produced; `node` goes."""
        into.output[0] = node.output[0]
        self.nodes.remove(node)

    def save(self, path):
        g = self.model.graph
        used = {i for n in self.nodes for i in n.input}
        del g.node[:]
        g.node.extend(self.nodes)
        del g.initializer[:]
        for k in sorted(self.consts):
            if k in used:
                g.initializer.append(numpy_helper.from_array(np.asarray(self.consts[k]), k))
        onnx.checker.check_model(self.model)
        onnx.save(self.model, path)


def other_input(node, value):
    return node.input[1] if node.input[0] == value else node.input[0]


def attributes(node):
    return {a.name: helper.get_attribute_value(a) for a in node.attribute}


def fold_into_conv_outputs(g):
    """Conv -> Mul(scalar) / Add(scalar): into the convolution's weights and bias."""
    count = 0
    changed = True
    while changed:
        changed = False
        for conv in g.nodes:
            if conv.op_type != "Conv":
                continue
            y = conv.output[0]
            step = g.only_consumer(y, "Mul") or g.only_consumer(y, "Add")
            s = g.scalar(other_input(step, y)) if step else None
            if s is None:
                continue
            w, b = g.weights(conv, 0)
            if step.op_type == "Mul":
                w, b = w * np.float32(s), b * np.float32(s)
            else:
                b = b + np.float32(s)
            g.set_weights(conv, w, b)
            g.bypass(step, conv)
            count += 1
            changed = True
            break
    return count


def hard_swish_as_hard_sigmoid(g):
    """x * clip(x + 3, 0, 6) / 6 -> x * HardSigmoid(x)."""
    count = 0
    for add in list(g.nodes):
        if add.op_type != "Add" or add not in g.nodes:
            continue
        x = next((add.input[i] for i in (0, 1) if g.scalar(add.input[1 - i]) == 3.0), None)
        clip = g.only_consumer(add.output[0], "Clip") if x else None
        if not clip:
            continue
        if len(clip.input) >= 3:
            low, high = g.scalar(clip.input[1]), g.scalar(clip.input[2])
        else:
            a = attributes(clip)
            low, high = a.get("min"), a.get("max")
        if low != 0.0 or high != 6.0:
            continue
        mul = g.only_consumer(clip.output[0], "Mul")
        if not mul or other_input(mul, clip.output[0]) != x:
            continue
        div = g.only_consumer(mul.output[0], "Div")
        if not div or div.input[0] != mul.output[0] or g.scalar(div.input[1]) != 6.0:
            continue
        at = g.nodes.index(add)
        for n in (add, clip, mul, div):
            g.nodes.remove(n)
        gate = g.name(div.output[0] + "_gate")
        g.nodes[at:at] = [
            helper.make_node("HardSigmoid", [x], [gate], name=g.name("hard_sigmoid"), alpha=1.0 / 6, beta=0.5),
            helper.make_node("Mul", [x, gate], [div.output[0]], name=g.name("hard_swish")),
        ]
        count += 1
    return count


def fold_scale_shift(g):
    """Mul(scalar) then Add(scalar): into the convolutions after it when none pads, else one
    BatchNormalization. Returns (folded, normalised)."""
    folded = normalised = 0

    def pad_free(n):
        if n.op_type != "Conv":
            return False
        a = attributes(n)
        return (all(p == 0 for p in a.get("pads", [0])) and a.get("group", 1) == 1 and
                a.get("auto_pad", b"NOTSET") in (b"NOTSET", b"VALID"))

    for mul in list(g.nodes):
        if mul.op_type != "Mul" or mul not in g.nodes:
            continue
        k = next((i for i in (0, 1) if g.scalar(mul.input[1 - i]) is not None), None)
        if k is None:
            continue
        x, s = mul.input[k], g.scalar(mul.input[1 - k])
        add = g.only_consumer(mul.output[0], "Add")
        b = g.scalar(other_input(add, mul.output[0])) if add else None
        if b is None:
            continue
        z = add.output[0]
        after = g.consumers(z)
        if z not in g.outputs and after and all(pad_free(n) for n in after):
            # conv(s * x + b) = conv with weights * s, bias + b * (sum of weights per output)
            for conv in after:
                w, bias = g.weights(conv, 0)
                bias = (bias.astype(np.float64) + b * w.astype(np.float64).sum(axis=(1, 2, 3))).astype(np.float32)
                g.set_weights(conv, w * np.float32(s), bias)
                conv.input[0] = x
            g.nodes.remove(mul)
            g.nodes.remove(add)
            folded += 1
        elif x in g.channels:
            c = g.channels[x]
            names = [g.add_const(z + "_" + part, np.full(c, v))
                     for part, v in (("scale", s), ("shift", b), ("mean", 0.0), ("var", 1.0))]
            at = g.nodes.index(mul)
            g.nodes.remove(mul)
            g.nodes.remove(add)
            g.nodes.insert(at, helper.make_node("BatchNormalization", [x] + names, [z], name=g.name("scale_shift"),
                                                epsilon=0.0))
            normalised += 1
    return folded, normalised


def residual_excite(g):
    """x + x * s (s a HardSigmoid gate per channel) -> x * (s + 1)."""
    count = 0
    for mul in list(g.nodes):
        if mul.op_type != "Mul" or mul not in g.nodes:
            continue
        gates = [i for i in mul.input if (p := g.producer(i)) is not None and p.op_type == "HardSigmoid"]
        if len(gates) != 1:
            continue
        gate = gates[0]
        x = other_input(mul, gate)
        add = g.only_consumer(mul.output[0], "Add")
        if not add or other_input(add, mul.output[0]) != x:
            continue
        raised = g.name(gate + "_plus_one")
        at = g.nodes.index(add)
        g.nodes.remove(add)
        g.nodes.remove(mul)
        g.nodes.insert(at - 1, helper.make_node("Mul", [x, raised], [add.output[0]], name=g.name("excite")))
        g.nodes.insert(g.nodes.index(g.producer(gate)) + 1,
                       helper.make_node("Add", [gate, g.add_const("one", 1.0)], [raised], name=g.name("gate_plus_one")))
        count += 1
    return count


def fold_into_transposed(g):
    """ConvTranspose -> Add(constant per channel) / BatchNormalization: into its weights and bias."""
    count = 0
    changed = True
    while changed:
        changed = False
        for conv in g.nodes:
            if conv.op_type != "ConvTranspose" or attributes(conv).get("group", 1) != 1:
                continue
            y = conv.output[0]
            w, b = g.weights(conv, 1)
            channels = w.shape[1]
            add = g.only_consumer(y, "Add")
            norm = g.only_consumer(y, "BatchNormalization")
            if add and other_input(add, y) in g.consts:
                shift = g.consts[other_input(add, y)].reshape(-1)
                if shift.size not in (1, channels):
                    continue
                g.set_weights(conv, w, b + shift.astype(np.float32))
                g.bypass(add, conv)
            elif norm and all(i in g.consts for i in norm.input[1:5]):
                eps = np.float32(attributes(norm).get("epsilon", 1e-5))
                gamma, beta, mean, var = (g.consts[i].astype(np.float32) for i in norm.input[1:5])
                scale = gamma / np.sqrt(var + eps)
                g.set_weights(conv, w * scale.reshape(1, channels, 1, 1), (b - mean) * scale + beta)
                g.bypass(norm, conv)
            else:
                continue
            count += 1
            changed = True
            break
    return count


def transposed_head(g):
    """ConvTranspose(2x2, stride 2) -> Relu -> ConvTranspose(2x2, stride 2, one output) -> Sigmoid
    -> Conv 1x1 -> Relu -> Conv 1x1 -> Sigmoid -> DepthToSpace(4)."""

    def doubling(n):
        a = attributes(n)
        return (n.op_type == "ConvTranspose" and a.get("strides") == [2, 2] and a.get("kernel_shape", [2, 2]) == [2, 2]
                and not any(a.get("pads", [0])) and a.get("group", 1) == 1 and not any(a.get("output_padding", [0]))
                and not any(d != 1 for d in a.get("dilations", [1])))

    count = 0
    for first in list(g.nodes):
        if first not in g.nodes or not doubling(first):
            continue
        relu = g.only_consumer(first.output[0], "Relu")
        second = g.only_consumer(relu.output[0], "ConvTranspose") if relu else None
        sigmoid = g.only_consumer(second.output[0], "Sigmoid") if second and doubling(second) else None
        if not sigmoid or g.weights(second, 1)[0].shape[1] != 1:
            continue
        w0, b0 = g.weights(first, 1)  # (inputs, channels, 2, 2)
        w1, b1 = g.weights(second, 1)  # (channels, 1, 2, 2)
        channels = w0.shape[1]
        # First step: channel c * 4 + di * 2 + dj holds output (2i + di, 2j + dj) of channel c.
        wa = w0.transpose(1, 2, 3, 0).reshape(channels * 4, w0.shape[0], 1, 1)
        # Second step: channel a * 4 + b holds final output (4i + a, 4j + b), a = 2di + ei, b = 2dj + ej.
        wb = np.zeros((16, channels * 4, 1, 1), np.float32)
        for di in range(2):
            for dj in range(2):
                for ei in range(2):
                    for ej in range(2):
                        wb[(2 * di + ei) * 4 + 2 * dj + ej, np.arange(channels) * 4 + di * 2 + dj, 0, 0] = w1[:, 0, ei, ej]
        phases, active, blocks, probabilities = (g.name(first.output[0] + s) for s in ("_phases", "_relu", "_blocks", "_sigmoid"))
        at = g.nodes.index(first)
        for n in (first, relu, second, sigmoid):
            g.nodes.remove(n)
        g.nodes[at:at] = [
            helper.make_node("Conv", [first.input[0], g.add_const("phase_weights", wa), g.add_const("phase_bias", np.repeat(b0, 4))],
                             [phases], name=g.name("phase_conv"), kernel_shape=[1, 1]),
            helper.make_node("Relu", [phases], [active], name=g.name("phase_relu")),
            helper.make_node("Conv", [active, g.add_const("block_weights", wb), g.add_const("block_bias", np.full(16, b1[0]))],
                             [blocks], name=g.name("block_conv"), kernel_shape=[1, 1]),
            helper.make_node("Sigmoid", [blocks], [probabilities], name=g.name("block_sigmoid")),
            helper.make_node("DepthToSpace", [probabilities], [sigmoid.output[0]], name=g.name("blocks_to_space"),
                             blocksize=4, mode="CRD"),
        ]
        count += 1
    return count


def main(src, dst):
    g = Graph(onnx.load(src))
    steps = fold_into_conv_outputs(g)
    swish = hard_swish_as_hard_sigmoid(g)
    folded, normalised = fold_scale_shift(g)
    excite = residual_excite(g)
    transposed = fold_into_transposed(g)
    head = transposed_head(g)
    g.save(dst)
    print("%s: %d steps into convolutions, %d hard-swish, %d scale-shifts into convolutions and %d as "
          "BatchNormalization, %d residual excites, %d into transposed convolutions, %d transposed heads"
          % (dst, steps, swish, folded, normalised, excite, transposed, head))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
