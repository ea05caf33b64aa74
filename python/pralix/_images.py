"""Conversions between NumPy arrays and the packed pixel buffers of the C interfaces."""

import numpy as np


def pixel_layout(image, what="image", channels=(1, 2, 3, 4)):
    """Check an image array and return it packed, with its size.

    Parameters
    ----------
    image : array_like
        uint8, shape (rows, cols) or (rows, cols, channels).
    what : str
        The argument's name, for messages.
    channels : tuple of int
        The channel counts accepted.

    Returns
    -------
    packed : numpy.ndarray
        C-contiguous uint8 (the array itself when it already is).
    rows, cols, bytes_per_pixel : int
    """
    array = np.asarray(image)
    if array.dtype != np.uint8:
        raise TypeError(f"{what} must be uint8, not {array.dtype}")
    if array.ndim == 2:
        depth = 1
    elif array.ndim == 3:
        depth = array.shape[2]
    else:
        raise ValueError(f"{what} must have shape (rows, cols) or (rows, cols, channels), "
                         f"not {array.shape}")
    if depth not in channels:
        raise ValueError(f"{what} has {depth} channels; {channels} are possible")
    rows, cols = array.shape[:2]
    return np.ascontiguousarray(array), rows, cols, depth


def image_shape(rows, cols, bytes_per_pixel):
    """Shape and dtype of an image read from a camera: one byte per channel, except 16-bit grey.

    Returns
    -------
    shape : tuple of int
    dtype : numpy.dtype
    """
    if bytes_per_pixel == 1:
        return (rows, cols), np.dtype(np.uint8)
    if bytes_per_pixel == 2:
        return (rows, cols), np.dtype(np.uint16)  # the driver's samples, machine byte order
    return (rows, cols, bytes_per_pixel), np.dtype(np.uint8)
