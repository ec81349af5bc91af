# extension module kinlink
