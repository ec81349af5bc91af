# extension module servodeck
