#!/usr/bin/python3
"""Writes the tiny ONNX models the AI tests and benchmarks run.

Every model does plain, known arithmetic, so a test can compute what the
program must give back. Usage: make_onnx_models.py OUTPUT_FOLDER
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13


def save(folder, name, nodes, inputs, outputs, initializers=()):
    graph = helper.make_graph(nodes, name, inputs, outputs, list(initializers))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    path = os.path.join(folder, name + ".onnx")
    tmp = path + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)


def tensor(name, array):
    return numpy_helper.from_array(np.asarray(array, dtype=np.float32), name)


def star_models(folder):
    # Tiles come in as {1, 3, H, W} with H and W multiples of 16.
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, "H", "W"])

    def out(channels, dims=None, elem=TensorProto.FLOAT):
        return helper.make_tensor_value_info("y", elem, dims or [1, channels, "H", "W"])

    save(folder, "stars_identity", [helper.make_node("Identity", ["x"], ["y"])], [x], [out(3)])

    # A fixed 1x1 convolution mixing the channels; its matrix is repeated
    # in the tests.
    mix_w = [[0.5, 0.25, 0.0], [0.0, 1.0, 0.0], [0.25, 0.0, -0.5]]
    mix_b = [0.1, 0.0, 0.3]
    save(folder, "stars_mix",
         [helper.make_node("Conv", ["x", "w", "b"], ["y"], kernel_shape=[1, 1])],
         [x], [out(3)],
         [tensor("w", np.array(mix_w).reshape(3, 3, 1, 1)), tensor("b", mix_b)])

    # Each value plus the mean of its whole channel plane: the result
    # depends on the tile's size and on the padding the tile carries.
    save(folder, "stars_tile_mean",
         [helper.make_node("ReduceMean", ["x"], ["m"], axes=[2, 3], keepdims=1),
          helper.make_node("Add", ["x", "m"], ["y"])],
         [x], [out(3)])

    for channels in (1, 2):
        save(folder, "stars_%d_channel" % channels,
             [helper.make_node("Conv", ["x", "w"], ["y"], kernel_shape=[1, 1])],
             [x], [out(channels)],
             [tensor("w", np.full((channels, 3, 1, 1), 1.0 / 3.0))])

    # A bare H x W plane: no channel dimension at all.
    save(folder, "stars_flat",
         [helper.make_node("ReduceMean", ["x"], ["y"], axes=[0, 1], keepdims=0)],
         [x], [out(0, ["H", "W"])])

    # One row short of the tile.
    save(folder, "stars_short",
         [helper.make_node("Slice", ["x", "starts", "ends", "axes"], ["y"])],
         [x], [out(3, [1, 3, "H1", "W"])],
         [numpy_helper.from_array(np.array([1], dtype=np.int64), "starts"),
          numpy_helper.from_array(np.array([1 << 30], dtype=np.int64), "ends"),
          numpy_helper.from_array(np.array([2], dtype=np.int64), "axes")])

    # The right shape in half precision.
    save(folder, "stars_half",
         [helper.make_node("Cast", ["x"], ["y"], to=TensorProto.FLOAT16)],
         [x], [out(3, elem=TensorProto.FLOAT16)])

    # Each value divided by zero (x - x): +inf above 0, -inf below, NaN at
    # 0 (the padding too). A division by zero in a real network gives the
    # same values.
    save(folder, "stars_divide_by_zero",
         [helper.make_node("Sub", ["x", "x"], ["zero"]),
          helper.make_node("Div", ["x", "zero"], ["y"])],
         [x], [out(3)])

    # A 3x3 box blur per channel, for the benchmark.
    save(folder, "stars_blur",
         [helper.make_node("Conv", ["x", "w"], ["y"], kernel_shape=[3, 3], pads=[1, 1, 1, 1], group=3)],
         [x], [out(3)],
         [tensor("w", np.full((3, 1, 3, 3), 1.0 / 9.0))])


def depth_models(folder):
    side = 518
    image = helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, side, side])
    # Undoes the normalisation and mixes the channels as (r + 2g + 4b) / 7:
    # the letterboxed photograph comes back as one plane, the border as 0.
    mix = [1.0 / 7.0, 2.0 / 7.0, 4.0 / 7.0]
    mean = [0.485, 0.456, 0.406]
    std = [0.229, 0.224, 0.225]
    mix_w = tensor("w", np.array([m * s for m, s in zip(mix, std)]).reshape(1, 3, 1, 1))
    mix_b = tensor("b", [sum(m * u for m, u in zip(mix, mean))])
    depth_out = lambda width: helper.make_tensor_value_info("depth", TensorProto.FLOAT, [1, 1, side, width])

    save(folder, "depth_mix",
         [helper.make_node("Conv", ["image", "w", "b"], ["depth"], kernel_shape=[1, 1])],
         [image], [depth_out(side)], [mix_w, mix_b])

    # The same, one column or one row short, so the program takes it whole.
    for name, axis, shape in (("depth_mix_narrow", 3, [1, 1, side, side - 1]),
                              ("depth_mix_short", 2, [1, 1, side - 1, side])):
        save(folder, name,
             [helper.make_node("Conv", ["image", "w", "b"], ["mixed"], kernel_shape=[1, 1]),
              helper.make_node("Slice", ["mixed", "starts", "ends", "axes"], ["depth"])],
             [image], [helper.make_tensor_value_info("depth", TensorProto.FLOAT, shape)],
             [mix_w, mix_b,
              numpy_helper.from_array(np.array([0], dtype=np.int64), "starts"),
              numpy_helper.from_array(np.array([side - 1], dtype=np.int64), "ends"),
              numpy_helper.from_array(np.array([axis], dtype=np.int64), "axes")])

    # The photograph's values with bands made not finite by divisions by
    # zero: above 0.75 NaN (0 / 0), above 0.5 +inf (1 / 0), above 0.35 -inf;
    # the rest (and the black border) stays.
    zero, one = tensor("zero", [0.0]), tensor("one", [1.0])
    save(folder, "depth_divide_by_zero",
         [helper.make_node("Conv", ["image", "w", "b"], ["a"], kernel_shape=[1, 1]),
          helper.make_node("Div", ["zero", "zero"], ["nan"]),
          helper.make_node("Div", ["one", "zero"], ["inf"]),
          helper.make_node("Neg", ["inf"], ["ninf"]),
          helper.make_node("Greater", ["a", "t_nan"], ["is_nan"]),
          helper.make_node("Greater", ["a", "t_inf"], ["is_inf"]),
          helper.make_node("Greater", ["a", "t_ninf"], ["is_ninf"]),
          helper.make_node("Where", ["is_ninf", "ninf", "a"], ["d1"]),
          helper.make_node("Where", ["is_inf", "inf", "d1"], ["d2"]),
          helper.make_node("Where", ["is_nan", "nan", "d2"], ["depth"])],
         [image], [depth_out(side)],
         [mix_w, mix_b, zero, one, tensor("t_nan", [0.75]), tensor("t_inf", [0.5]), tensor("t_ninf", [0.35])])

    # 0 / 0 everywhere: no finite depth at all.
    save(folder, "depth_all_nan",
         [helper.make_node("Conv", ["image", "w", "b"], ["a"], kernel_shape=[1, 1]),
          helper.make_node("Sub", ["a", "a"], ["zero"]),
          helper.make_node("Div", ["zero", "zero"], ["depth"])],
         [image], [depth_out(side)], [mix_w, mix_b])

    save(folder, "depth_constant",
         [helper.make_node("Conv", ["image", "w", "b"], ["depth"], kernel_shape=[1, 1])],
         [image], [depth_out(side)],
         [tensor("w", np.zeros((1, 3, 1, 1))), tensor("b", [0.25])])

    # One number per image: no plane to read.
    save(folder, "depth_scalar",
         [helper.make_node("ReduceMean", ["image"], ["depth"], axes=[1, 2, 3], keepdims=0)],
         [image], [helper.make_tensor_value_info("depth", TensorProto.FLOAT, [1])])

    # A small network-like stack for the benchmark: two 3x3 convolutions.
    rng = np.random.default_rng(7)
    save(folder, "depth_conv",
         [helper.make_node("Conv", ["image", "w1"], ["h"], kernel_shape=[3, 3], pads=[1, 1, 1, 1]),
          helper.make_node("Relu", ["h"], ["r"]),
          helper.make_node("Conv", ["r", "w2"], ["depth"], kernel_shape=[3, 3], pads=[1, 1, 1, 1])],
         [image], [depth_out(side)],
         [tensor("w1", rng.normal(0, 0.2, (8, 3, 3, 3))), tensor("w2", rng.normal(0, 0.2, (1, 8, 3, 3)))])


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    star_models(folder)
    depth_models(folder)
    with open(os.path.join(folder, "corrupt.onnx"), "wb") as f:
        f.write(b"this is not an ONNX model\n")


if __name__ == "__main__":
    main()
