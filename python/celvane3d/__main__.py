"""python -m celvane3d: the command line tool."""
import sys

from .cli import main

sys.exit(main())
