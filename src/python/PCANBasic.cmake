# extension module PCANBasic
