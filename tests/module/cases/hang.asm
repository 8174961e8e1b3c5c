;@+
hang
