"""The first grab from Python: the demo's scanner (Mosaicor over SimCam) into a NumPy array.

Run it from the folder that holds examples/demo (the source tree, or /usr/share/pralix):
    /usr/bin/python3 examples/python/first_grab.py
"""

import pralix

with pralix.Driver("Mosaicor.so", system="examples/demo") as driver:
    print(driver.cameras)                      # the names the driver offers
    with driver.open("Scanner0001") as cam:    # closes the port on exit
        image = cam.grab(timeout=5.0)          # numpy.ndarray, uint8, (rows, cols)
        print(image.shape, image.dtype, "mean grey", round(float(image.mean()), 1))
        print("Overlap", cam.properties["Overlap"])
        reply = cam.command("imageStatus")     # the reply text
        print(reply)
